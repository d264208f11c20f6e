#pragma once

// Marks the library's exported interface; everything else stays hidden.
#define ORVELLA_API __attribute__((visibility("default")))

// Marks a nested class that an exported class declares and only the library defines (its private
// state), which would otherwise be exported along with the class.
#define ORVELLA_HIDDEN __attribute__((visibility("hidden")))
