# One static library per source layer: every .cpp under src/<layer> belongs to it,
# so adding a file needs no edit here.
function(trelvia_warnings target)
  # GCC 12 at -O3 takes std::string copies of short literals for
  # overlapping or uninitialised reads (GCC bugs 105329, 105562): false
  # warnings in optimised builds only; the test builds keep both.
  target_compile_options(${target} PRIVATE -Wall -Wextra
                         $<$<CONFIG:Release>:-Wno-restrict -Wno-maybe-uninitialized>)
endfunction()

# trelvia_layer(<name> [LAYERS <layer>...] [PUBLIC <lib>...] [PRIVATE <lib>...])
# LAYERS are the layers of ours that <name> may include, and it links exactly
# those. An outside library is PUBLIC only when a header of the layer
# includes it. The layering test checks the include lines against LAYERS.
function(trelvia_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LAYERS;PUBLIC;PRIVATE")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  set(target trelvia_${name})
  list(TRANSFORM arg_LAYERS PREPEND trelvia_ OUTPUT_VARIABLE layers)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    # A layer's headers include those of the layers below it.
    target_link_libraries(${target} PUBLIC ${layers} ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
    trelvia_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${layers} ${arg_PUBLIC})
  endif()
  list(JOIN arg_LAYERS "," allowed)
  set_property(GLOBAL APPEND PROPERTY trelvia_layer_rules "--layer=${name}:${allowed}")
endfunction()

# trelvia_sealed_headers(LAYERS <layer>... HEADERS <prefix>...)
# Outside headers that only the named layers may include: an include whose
# path starts with one of the prefixes is refused everywhere else.
function(trelvia_sealed_headers)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "LAYERS;HEADERS")
  list(JOIN arg_LAYERS "," layers)
  foreach(prefix ${arg_HEADERS})
    set_property(GLOBAL APPEND PROPERTY trelvia_layer_rules "--sealed=${layers}:${prefix}")
  endforeach()
endfunction()

# The layering test: every include line under src/ against the rules above,
# and the checker itself against small trees with a wrong include.
function(trelvia_layering_tests)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_property(rules GLOBAL PROPERTY trelvia_layer_rules)
  add_test(NAME layering
           COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/check_layers.py ${rules}
                   ${PROJECT_SOURCE_DIR}/src)
  add_test(NAME layering_checker
           COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/check_layers_test.py)
endfunction()

# One test program per folder under tests/ (tests/support is the shared fixture library).
function(trelvia_test_dir name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  trelvia_warnings(${name}_tests)
  gtest_discover_tests(${name}_tests
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()
