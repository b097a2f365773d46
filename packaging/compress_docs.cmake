# Run by CPack in its staging tree before it makes the package: compresses the manual pages and the
# changelog with gzip -9n (no name or time stamp, so the same sources give the same bytes).
file(GLOB_RECURSE kz_docs "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man*/*.[1-9]"
     "${CPACK_TEMPORARY_DIRECTORY}/*/share/doc/*/changelog")
foreach(doc IN LISTS kz_docs)
  execute_process(COMMAND gzip -9nf "${doc}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${doc} failed: ${status}")
  endif()
endforeach()
