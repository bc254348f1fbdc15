# The sources of corvel_screens, by name: a file is built only when it is named here.
set(sources
    about_view.cpp
    artwork_page.cpp
    artwork_presenter.cpp
    choice_row.cpp
    details_form.cpp
    details_form_presenter.cpp
    inspector_presenter.cpp
    inspector_view.cpp
    match_header.cpp
    match_header_presenter.cpp
    settings_presenter.cpp
    settings_view.cpp
    track_list.cpp
    track_list_presenter.cpp
    tracks_page.cpp
)
