# Run by CPack on its staging folder before it makes the packages: drops the folders that hold
# nothing. CPack makes the install prefix (/opt/...) in every package, and the -dev package
# installs nothing there.
file(GLOB_RECURSE folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*/*")
# A folder's own folders sort after it: in descending order each comes before its parent.
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(GLOB content "${folder}/*" "${folder}/.*")
    if(NOT content)
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endforeach()
