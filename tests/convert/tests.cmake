# The conversion crash test runs its jobs in a child program of their own, which it kills at each
# point.
add_executable(corvel_convert_crash_child ${CMAKE_CURRENT_SOURCE_DIR}/convert/convert_crash_child.cpp)
target_include_directories(corvel_convert_crash_child PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(corvel_convert_crash_child PRIVATE corvel_core)
if(TARGET corvel_convert_tests)
    add_dependencies(corvel_convert_tests corvel_convert_crash_child)
    target_compile_definitions(corvel_convert_tests PRIVATE
        CORVEL_CONVERT_CRASH_CHILD="$<TARGET_FILE:corvel_convert_crash_child>")
endif()
