#pragma once

// Marks the library's exported interface; everything else stays hidden.
#define ORVELLA_API __attribute__((visibility("default")))
