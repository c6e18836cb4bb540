# What every target of the project gets, in one place.
#   orvo_target_defaults(<target>)   warnings (-Werror with ORVO_WERROR), the sanitizers of
#                                    ORVO_SANITIZE
#   orvo_link_rtd_objects(<target> <server program> [SEMAPHORE_WAIT_MS <ms>])
#                                    the RTD module's code, starting and stopping <server>

# Warnings and sanitizers per target, as spdlog's spdlog_enable_warnings does: a library of
# another project built beside ours keeps its own flags.
function(orvo_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${ORVO_WERROR}>:-Werror>)
  if(ORVO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${ORVO_SANITIZE} -fno-omit-frame-pointer
                                             -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${ORVO_SANITIZE})
    if(ORVO_SANITIZE MATCHES "undefined")
      # vptr checks need the type information of classes the plug-in keeps to itself.
      target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
    endif()
  endif()
  get_target_property(test_code ${target} ORVO_TEST_CODE)
  if(test_code)
    # Test programs are processes, pipes and waits, not computation: built without
    # optimisation, and without the fuzzers' coverage, they build in half the time.
    target_compile_options(${target} PRIVATE -O0)
  elseif(ORVO_FUZZ)
    # Coverage for the fuzzers in what they reach; the engine itself only in the fuzz targets.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# The RTD module's code with the server program fixed at build time: the one source that
# differs between the installed module, its test variants and the programs that link the
# objects directly (unit tests, benchmarks, fuzzers). Test builds may wait less for a stuck
# status semaphore than the installed module's ORVO_STATUS_SEMAPHORE_WAIT_MS.
function(orvo_link_rtd_objects target program)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SEMAPHORE_WAIT_MS" "")
  if(NOT arg_SEMAPHORE_WAIT_MS)
    set(arg_SEMAPHORE_WAIT_MS ${ORVO_STATUS_SEMAPHORE_WAIT_MS})
  endif()
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/rtd/methods/server_program.cpp)
  target_compile_definitions(${target} PRIVATE ORVO_RTD_SERVER_PROGRAM="${program}"
                             ORVO_STATUS_SEMAPHORE_WAIT_MS=${arg_SEMAPHORE_WAIT_MS})
  target_link_libraries(${target} PRIVATE orvo_rtd_plugin)
endfunction()

# orvo_target_defaults() for every target the project defines, called once at the end of the
# top-level CMakeLists.
function(orvo_apply_target_defaults)
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|STATIC_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        orvo_target_defaults(${target})
      endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
  endwhile()
endfunction()
