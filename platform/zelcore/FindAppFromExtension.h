#pragma once

#include "zelcore/Export.h"
#include "zelcore/File.h"
#include "zelcore/Types.h"

namespace zelcore::utility {

/// The application registered to open files of `extension` (".oxp" or "oxp", in any ASCII case),
/// from the "[extensions]" section of the products file (zelcore/ProductsFile.h). True with
/// `application` set to it when one is registered, whether or not it exists; false with
/// `application` unchanged otherwise, also when the products file cannot be read.
///
/// Reads the file anew on each call, on the caller's thread; never throws.
ZEL_API bool FindAppFromExtension(const UTF16String& extension, filesupport::File& application);

}  // namespace zelcore::utility
