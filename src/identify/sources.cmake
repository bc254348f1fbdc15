# The sources of corvel_identify, by name: a file is built only when it is named here.
set(sources
    ai_guard.cpp
    ai_guesser.cpp
    comparison_fold.cpp
    filename_rules.cpp
    name_cleaning.cpp
    probe.cpp
    scanned_file.cpp
    scanner.cpp
    text_pieces.cpp
    title_match.cpp
)
