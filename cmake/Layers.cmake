# "sdk/port" is built as the target sdk_port.
function(vt_target_name folder out)
    string(REPLACE "/" "_" name "${folder}")
    set(${out} ${name} PARENT_SCOPE)
endfunction()

# vt_layer(<folder> <libraries it may use>...): one static library from the sources of one folder.
function(vt_layer folder)
    vt_target_name(${folder} target)
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC vt_settings ${ARGN})
endfunction()

# vt_tests(<folder under tests/> <libraries>...): one test program, linked to its own layer and no higher.
function(vt_tests folder)
    vt_target_name(test/${folder} target)
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE tests_support ${ARGN})
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT ${VT_TEST_TIMEOUT})
endfunction()
