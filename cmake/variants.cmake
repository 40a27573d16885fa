# One launcher per remote host: the production build and the build the end-to-end tests run
# against a local stand-in. Each variant configures the start page with its host, embeds it, and
# compiles the context and launcher code with the host as OSTREL_REMOTE_HOST.
#
#   ostrel_context_variant(<suffix> <host>)   -> ostrel_context<suffix>
#   ostrel_launcher_variant(<suffix> <host>)  -> ostrel_launcher<suffix>, program ostrel<suffix>
#
# The shell's web-process extension is built into OSTREL_WEB_EXTENSION_DIR, which lies to the
# program's folder (build/src) as its installed folder lies to the installed program's
# (bin -> lib/ostrel/web-process-extensions): the production launcher finds it relative to itself
# in both places. The engine loads every module of that folder, so it holds the extension alone. The
# test variant, which is never installed, names the build folder itself, so that programs built
# elsewhere in the tree (the probe, the benchmarks) find it too.
set(OSTREL_WEB_EXTENSION_INSTALL_DIR lib/ostrel/web-process-extensions)
set(OSTREL_WEB_EXTENSION_DIR ${PROJECT_BINARY_DIR}/${OSTREL_WEB_EXTENSION_INSTALL_DIR})

function(ostrel_context_variant suffix host)
    set(OSTREL_WWW_HOST "www.${host}")
    set(pages ${PROJECT_BINARY_DIR}/context/desktop${suffix})
    file(GLOB desktop_files RELATIVE ${PROJECT_SOURCE_DIR}/desktop CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/desktop/*)
    foreach(file IN LISTS desktop_files)
        configure_file(${PROJECT_SOURCE_DIR}/desktop/${file} ${pages}/${file} @ONLY)
    endforeach()
    set(table ${PROJECT_BINARY_DIR}/context/assets${suffix}.cpp)
    veneer_add_asset_table(OUTPUT ${table} DIR ${pages} NAMESPACE ostrel
        FUNCTION embedded_asset_table)
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/context/*.cpp)
    add_library(ostrel_context${suffix} STATIC ${sources} ${table})
    target_include_directories(ostrel_context${suffix} PUBLIC ${PROJECT_SOURCE_DIR}/context)
    target_compile_definitions(ostrel_context${suffix} PUBLIC OSTREL_REMOTE_HOST="${host}"
        PRIVATE OSTREL_VERSION="${PROJECT_VERSION}")
    target_link_libraries(ostrel_context${suffix} PUBLIC veneer_core)
    set_target_properties(ostrel_context${suffix} PROPERTIES OSTREL_PAGES ${pages})
endfunction()

function(ostrel_launcher_variant suffix host)
    ostrel_context_variant("${suffix}" "${host}")
    add_library(ostrel_launcher${suffix} STATIC ${PROJECT_SOURCE_DIR}/src/lib.cpp)
    target_include_directories(ostrel_launcher${suffix} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(ostrel_launcher${suffix} PUBLIC ostrel_context${suffix} veneer)
    set_target_properties(veneer_web_extension PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${OSTREL_WEB_EXTENSION_DIR})
    if(suffix STREQUAL "")
        file(RELATIVE_PATH extension_folder ${PROJECT_BINARY_DIR}/src ${OSTREL_WEB_EXTENSION_DIR})
        file(RELATIVE_PATH installed_folder /usr/bin /usr/${OSTREL_WEB_EXTENSION_INSTALL_DIR})
        if(NOT extension_folder STREQUAL installed_folder)
            message(FATAL_ERROR "the launcher would not find its web extension once installed")
        endif()
    else()
        set(extension_folder ${OSTREL_WEB_EXTENSION_DIR})
    endif()
    target_compile_definitions(ostrel_launcher${suffix}
        PRIVATE OSTREL_WEB_EXTENSION_FOLDER="${extension_folder}")
    # Whatever links the launcher runs it with the extension, so building one builds the other.
    add_dependencies(ostrel_launcher${suffix} veneer_web_extension)
    add_executable(ostrel${suffix} ${PROJECT_SOURCE_DIR}/src/main.cpp)
    target_link_libraries(ostrel${suffix} PRIVATE ostrel_launcher${suffix} veneer_alloc)
endfunction()
