# The core (files, tagging, identification, sources, matching, conversion) links no Qt. Each folder
# is a library of its own that links only the layers below it; scripts/check_layers.sh reads the
# includes to keep the sources honest about the same order.

# Links the outside libraries every layer of the core may use onto a target.
function(corvel_link_core_deps target)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_definitions(${target} PUBLIC CORVEL_BUNDLE_ID="${CORVEL_BUNDLE_ID}")
    target_link_libraries(${target} PUBLIC
        ICU::uc ICU::i18n ICU::data OpenSSL::Crypto CURL::libcurl fmt::fmt nlohmann_json::nlohmann_json
        PkgConfig::UUID PkgConfig::PLIST ZLIB::ZLIB Threads::Threads)
endfunction()

# Heavy headers that nearly every source includes, compiled once and reused by every layer.
set(CORVEL_CORE_PCH <nlohmann/json.hpp> <fmt/format.h> <filesystem> <string> <string_view> <vector> <map>
    <optional> <memory> <mutex> <functional> <chrono> <algorithm>)

# The Qt headers that most screens include, compiled once for each program or library of screens
# instead of in every source (the screens build with QT_NO_KEYWORDS, so glib's headers stay usable).
set(CORVEL_WIDGETS_PCH <QObject> <QString> <QStringList> <QCoreApplication> <QTimer> <QApplication> <QWidget>
    <QLabel> <QPushButton> <QLineEdit> <QComboBox> <QVBoxLayout> <QHBoxLayout> <QStackedWidget> <QScrollBar> <QMenu> <QPainter> <QPainterPath> <QPointer>
    <QImage> <QEvent> <QMouseEvent> <QKeyEvent>)

# corvel_sources_of(<folder> <variable>) sets the variable to the sources that src/<folder>/sources.cmake
# names, with their paths. Sources are listed rather than found, so a file left in a folder by mistake
# is not built; scripts/check_sources.sh fails on a source that no list names.
function(corvel_sources_of dir variable)
    include(${PROJECT_SOURCE_DIR}/src/${dir}/sources.cmake)
    list(TRANSFORM sources PREPEND ${PROJECT_SOURCE_DIR}/src/${dir}/)
    set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# corvel_layer(<folder> [<lower layer> ...]) makes corvel_<folder> from the sources src/<folder> lists.
function(corvel_layer dir)
    set(target corvel_${dir})
    corvel_sources_of(${dir} sources)
    set(lower)
    foreach(below ${ARGN})
        list(APPEND lower corvel_${below})
    endforeach()
    if(sources)
        add_library(${target} STATIC ${sources})
        target_link_libraries(${target} PUBLIC ${lower})
        if(dir STREQUAL "foundation")
            corvel_link_core_deps(${target})
            target_precompile_headers(${target} PRIVATE ${CORVEL_CORE_PCH})
        else()
            target_precompile_headers(${target} REUSE_FROM corvel_foundation)
        endif()
    else()
        # A folder that holds only headers so far.
        add_library(${target} INTERFACE)
        target_link_libraries(${target} INTERFACE ${lower})
    endif()
endfunction()
