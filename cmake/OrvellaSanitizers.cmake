# Sanitizers apply to the whole build, so that the libraries and the tests agree.
if(ORVELLA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ORVELLA_SANITIZE STREQUAL "thread")
  # g++ warns that TSan does not model the fences in Asio's headers; the code under test uses none.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(NOT ORVELLA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ORVELLA_SANITIZE must be address, thread or empty")
endif()
