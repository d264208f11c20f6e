#pragma once

// Marks what the platform library exports; everything else stays hidden.
#define ZEL_API __attribute__((visibility("default")))

// Marks a nested class that an exported class declares and only the library defines (its private
// state), which would otherwise be exported along with the class.
#define ZEL_HIDDEN __attribute__((visibility("hidden")))
