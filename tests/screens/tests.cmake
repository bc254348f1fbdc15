# The screen tests have a main of their own (a QApplication offscreen, a private session bus) and
# the harness beside it.
if(TARGET corvel_screens_tests)
    target_sources(corvel_screens_tests PRIVATE
        ${CMAKE_CURRENT_SOURCE_DIR}/screens/review/screens_test_main.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/screens/review/harness.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/screens/review/fake_bus_services.cpp)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
    target_link_libraries(corvel_screens_tests PRIVATE Qt6::Test)
    set_target_properties(corvel_screens_tests PROPERTIES AUTOMOC ON)
endif()
if(TARGET corvel_screens_tests AND TARGET corvel_screens_main)
    target_link_libraries(corvel_screens_tests PRIVATE corvel_screens_main)
endif()
