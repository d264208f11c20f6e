# Sanitizers apply to the whole build, so that the libraries and the tests agree.
if(ORVELLA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ORVELLA_SANITIZE STREQUAL "thread")
  # g++ warns that TSan does not model the fences in Asio's headers; the code under test uses none.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(ORVELLA_SANITIZE STREQUAL "fuzzer")
  # clang only: coverage for libFuzzer in every object, ASan and UBSan as above. Only the fuzz
  # target links the fuzzer's own main.
  # The code silences a few g++-only warnings by name; clang does not know them.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -Wno-unknown-warning-option
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT ORVELLA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORVELLA_SANITIZE must be address, thread, fuzzer or empty")
endif()
