# The build information is checked against the version the project declares, the value the program
# itself is built with.
if(TARGET corvel_app_tests)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/app/build_info_test.cpp PROPERTIES COMPILE_DEFINITIONS
        "CORVEL_PROJECT_VERSION=\"${PROJECT_VERSION}\"")
endif()
