# cmake -DCPACK=<cpack> -DCONFIG=<CPackConfig.cmake> -DOUT=<folder> -DDEB=<expected file> -P buildpackage.cmake
# Builds the package afresh, so that no earlier one stands in for it.
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${CPACK}" --config "${CONFIG}" -B "${OUT}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc})")
endif()
if(NOT EXISTS "${DEB}")
  file(GLOB made "${OUT}/*.deb")
  message(FATAL_ERROR "cpack made ${made}, not ${DEB}")
endif()
