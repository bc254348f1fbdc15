# The corvel program end to end against a fake catalogue (tests/e2e/with-fakes): scans with their
# reports, virtual runs and tag runs over the test library, compared with the expected files
# checked in or checked on the files they wrote.
add_executable(corvel_fake_catalogue ${CMAKE_CURRENT_SOURCE_DIR}/e2e/fake_catalogue.cpp)
target_link_libraries(corvel_fake_catalogue PRIVATE corvel_test_support)
if(TARGET corvel)
    set(E2E_MADE_HOME ${CMAKE_BINARY_DIR}/e2e/home)
    set(E2E_ENVIRONMENT "PATH=$<TARGET_FILE_DIR:corvel>:$ENV{PATH};CORVEL_FAKE_CATALOGUE=$<TARGET_FILE:corvel_fake_catalogue>")
    # The library and the catalogue's pictures are made once, by a run of the wrapper that does
    # nothing else; each case copies them into a home of its own.
    add_test(NAME e2e_library
             COMMAND bash -c "rm -rf \"$1\" && E2E_HOME=\"$1\" \"$0\" true"
                     ${CMAKE_CURRENT_SOURCE_DIR}/e2e/with-fakes ${E2E_MADE_HOME})
    set_tests_properties(e2e_library PROPERTIES FIXTURES_SETUP e2e_library LABELS e2e TIMEOUT 300
                         ENVIRONMENT "${E2E_ENVIRONMENT}")
    foreach(case scan scored trace virtual missing-map missing-folder
                 tag-match tag-write tag-film tag-fix tag-drop tag-mov tag-signal
                 tag-roundtrip tag-loki tag-shots tag-plan tag-flac
                 about-window about scan-shots watcher tag-shots-run tag-website tag-empty tag-picker)
        add_test(NAME e2e_${case} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/check.sh ${case})
        set_tests_properties(e2e_${case} PROPERTIES
            FIXTURES_REQUIRED e2e_library LABELS e2e TIMEOUT 300
            ENVIRONMENT "${E2E_ENVIRONMENT};E2E_MADE_HOME=${E2E_MADE_HOME}")
    endforeach()
    # Set B with the real pauses (about 90 s), run by hand: ctest -L e2e-slow.
    add_test(NAME e2e_tag-picker-slow COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/check.sh tag-picker-slow)
    set_tests_properties(e2e_tag-picker-slow PROPERTIES
        FIXTURES_REQUIRED e2e_library LABELS e2e-slow TIMEOUT 600
        ENVIRONMENT "${E2E_ENVIRONMENT};E2E_MADE_HOME=${E2E_MADE_HOME}")
endif()
