# The launch, the command-line modes and the self-test runner are tested against the library the
# program is made of; the windows and menus have a program of their own, which runs a QApplication
# as the screen tests do. The program itself is run once with --selftest, with HOME and the XDG
# folders in a temporary folder.
file(GLOB_RECURSE ENTRY_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/entry/*.cpp)
list(FILTER ENTRY_TEST_SOURCES EXCLUDE REGEX "/entry/windows/")
if(ENTRY_TEST_SOURCES)
    add_executable(corvel_entry_tests ${ENTRY_TEST_SOURCES})
    target_link_libraries(corvel_entry_tests PRIVATE corvel_test_support corvel_entry)
    target_precompile_headers(corvel_entry_tests PRIVATE ${CORVEL_TEST_PCH} ${CORVEL_WIDGETS_PCH})
    # Some tests run the built program.
    add_dependencies(corvel_entry_tests corvel)
    gtest_discover_tests(corvel_entry_tests DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 600 ENVIRONMENT QT_QPA_PLATFORM=offscreen LABELS entry)
endif()
file(GLOB WINDOWS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/entry/windows/*_test.cpp)
if(WINDOWS_TEST_SOURCES)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
    add_executable(corvel_windows_tests ${WINDOWS_TEST_SOURCES}
                   ${CMAKE_CURRENT_SOURCE_DIR}/screens/review/screens_test_main.cpp
                   ${CMAKE_CURRENT_SOURCE_DIR}/screens/review/harness.cpp
                   ${CMAKE_CURRENT_SOURCE_DIR}/screens/review/fake_bus_services.cpp)
    target_link_libraries(corvel_windows_tests PRIVATE corvel_test_support corvel_entry Qt6::Test)
    set_target_properties(corvel_windows_tests PROPERTIES AUTOMOC ON)
    target_precompile_headers(corvel_windows_tests PRIVATE ${CORVEL_TEST_PCH} ${CORVEL_WIDGETS_PCH})
    add_dependencies(corvel_windows_tests corvel)
    gtest_discover_tests(corvel_windows_tests DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 600 ENVIRONMENT QT_QPA_PLATFORM=offscreen LABELS "screens;entry")
endif()
if(TARGET corvel)
    add_test(NAME corvel_selftest
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/entry/run_selftest.sh $<TARGET_FILE:corvel>)
    set_tests_properties(corvel_selftest PROPERTIES TIMEOUT 600)
endif()
# What `cmake --install` puts where the desktop finds it.
if(TARGET corvel)
    add_test(NAME corvel_install
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/entry/check_install.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(corvel_install PROPERTIES TIMEOUT 120 LABELS entry)
endif()
