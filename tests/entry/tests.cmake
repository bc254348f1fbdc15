# The self-test runner, the launch and the command-line modes belong to the corvel program, not to a
# library, so their unit tests compile those sources beside them. The program itself is run once with --selftest,
# with HOME and the XDG folders in a temporary folder.
file(GLOB_RECURSE ENTRY_RUNNER_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/entry/*.cpp)
list(REMOVE_ITEM ENTRY_RUNNER_SOURCES ${PROJECT_SOURCE_DIR}/src/entry/main.cpp)
# The tests and their helpers.
file(GLOB_RECURSE ENTRY_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/entry/*.cpp)
if(ENTRY_TEST_SOURCES)
    add_executable(corvel_entry_tests ${ENTRY_TEST_SOURCES} ${ENTRY_RUNNER_SOURCES})
    target_link_libraries(corvel_entry_tests PRIVATE corvel_test_support corvel_app)
    # Some tests run the built program.
    if(TARGET corvel)
        add_dependencies(corvel_entry_tests corvel)
    endif()
    gtest_discover_tests(corvel_entry_tests DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 600 ENVIRONMENT QT_QPA_PLATFORM=offscreen LABELS entry)
endif()
if(TARGET corvel)
    add_test(NAME corvel_selftest
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/entry/run_selftest.sh $<TARGET_FILE:corvel>)
    set_tests_properties(corvel_selftest PROPERTIES TIMEOUT 600)
endif()
