# The sources of corvel_screens_kit, by name: a file is built only when it is named here.
set(sources
    alerts.cpp
    appearance_choice.cpp
    desktop.cpp
    form_controls.cpp
    grouped_form.cpp
    image_loader.cpp
    model_watch.cpp
    screen_settings.cpp
    small_views.cpp
    symbols.cpp
    theme.cpp
)
