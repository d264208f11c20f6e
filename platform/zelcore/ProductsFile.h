#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelcore::utility {

/// The one file that tells which products are installed, where, and which application opens a
/// kind of file. It is named by $ZEL_PRODUCTS, by default /etc/quenlor/products.ini. Internal to
/// the platform layer: the product database (kessvane) and `FindAppFromExtension` read it.
///
/// The file is UTF-8 text in lines (an optional byte-order mark is skipped; "\r\n" ends a line too):
///
///     ; a comment; "#" starts one as well
///     [product V7{}Ombrex-138-Win-GM]
///     PayloadCode = {OMBX-13.8.0-64-QNLRQNLRQNLRQNLRQNLRQ}
///
///     [applications]
///     {OMBX-13.8.0-64-QNLRQNLRQNLRQNLRQNLRQ} = /opt/Quenlor/Ombrex/Support Files/Ombrex.exe
///
///     [extensions]
///     .oxp = /opt/Quenlor/Ombrex/Support Files/Ombrex.exe
///
/// - "[product IDENTIFIER]": the data of one installed product under its entitlement identifier;
///   "PayloadCode" gives its application id.
/// - "[applications]": the launch path of each application id.
/// - "[extensions]": the application that opens files of an extension; extensions are matched
///   without regard to ASCII case, with or without their dot.
///
/// A line "[name]" starts a section; "key = value" sets a key of the current section (split at the
/// first "=", both sides trimmed of blanks and tabs; quotes are part of the value). A key set twice
/// keeps its last value. Lines of no section and lines of any other form are ignored. Paths are
/// given as the system's absolute paths or as drive-letter paths (C:\Program Files\...), which the
/// file layer maps; they are passed on as written.
class ProductsFile {
 public:
  using Section = std::map<std::string, std::string, std::less<>>;

  /// $ZEL_PRODUCTS when set and not empty, else /etc/quenlor/products.ini.
  static std::string Path();

  /// Reads the file at `Path()` now; nothing when it cannot be read.
  static std::optional<ProductsFile> Load();

  static ProductsFile Parse(std::string_view text);

  /// The section of that name, or null.
  const Section* FindSection(std::string_view name) const;

  /// The value of `key` in `section`, or null. The pointer lives as long as this object.
  const std::string* Find(std::string_view section, std::string_view key) const;

 private:
  std::map<std::string, Section, std::less<>> mSections;
};

}  // namespace zelcore::utility
