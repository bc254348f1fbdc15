# The write crash test runs its writes in a child program of their own, which it kills at each step.
add_executable(corvel_write_crash_child ${CMAKE_CURRENT_SOURCE_DIR}/tagging/write_crash_child.cpp)
target_compile_definitions(corvel_write_crash_child PRIVATE CORVEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(corvel_write_crash_child PRIVATE corvel_core)
if(TARGET corvel_tagging_tests)
    add_dependencies(corvel_tagging_tests corvel_write_crash_child)
    target_compile_definitions(corvel_tagging_tests PRIVATE
        CORVEL_WRITE_CRASH_CHILD="$<TARGET_FILE:corvel_write_crash_child>")
endif()
