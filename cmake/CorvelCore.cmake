# The core (files, tagging, identification, sources, matching, conversion) links no Qt.
set(CORVEL_CORE_DIRS foundation tagging identify sources matching convert)

function(corvel_core_sources out)
    set(all)
    foreach(dir ${CORVEL_CORE_DIRS})
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
        list(APPEND all ${found})
    endforeach()
    set(${out} ${all} PARENT_SCOPE)
endfunction()

# Links the libraries every build of the core needs onto a target.
function(corvel_link_core_deps target)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_definitions(${target} PUBLIC CORVEL_BUNDLE_ID="${CORVEL_BUNDLE_ID}")
    target_link_libraries(${target} PUBLIC
        ICU::uc ICU::i18n ICU::data OpenSSL::Crypto CURL::libcurl fmt::fmt nlohmann_json::nlohmann_json
        PkgConfig::UUID PkgConfig::PLIST Threads::Threads)
endfunction()

# Heavy headers that nearly every source includes, compiled once per target.
set(CORVEL_CORE_PCH <nlohmann/json.hpp> <fmt/format.h> <filesystem> <string> <string_view> <vector> <map>
    <optional> <memory> <mutex> <functional> <chrono> <algorithm>)
