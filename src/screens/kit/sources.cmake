# The sources of corvel_screens_kit, by name: a file is built only when it is named here.
set(sources
    alerts.cpp
    appearance_choice.cpp
    chevron_disclosure.cpp
    desktop.cpp
    form_controls.cpp
    grouped_form.cpp
    image_loader.cpp
    model_watch.cpp
    page_states.cpp
    pictures.cpp
    screen_settings.cpp
    small_controls.cpp
    symbols.cpp
    theme.cpp
    tone_views.cpp
)
