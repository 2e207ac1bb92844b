# cmake -DFLAG=<file> -P purgepackage.cmake
# Purges lumbra only when the install test left its flag: that test installed
# it, and no copy of the user's is touched.
if(EXISTS "${FLAG}")
  execute_process(COMMAND dpkg --purge lumbra RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg --purge lumbra failed (${rc}); the install test left lumbra installed")
  endif()
  file(REMOVE "${FLAG}")
endif()
