# One launcher per remote host: the production build and the build the end-to-end tests run
# against a local stand-in. Each variant configures the start page with its host, embeds it, and
# compiles the context and launcher code with the host as OSTREL_REMOTE_HOST.
#
#   ostrel_context_variant(<suffix> <host>)   -> ostrel_context<suffix>
#   ostrel_launcher_variant(<suffix> <host>)  -> ostrel_launcher<suffix>, program ostrel<suffix>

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
    add_executable(ostrel${suffix} ${PROJECT_SOURCE_DIR}/src/main.cpp)
    target_link_libraries(ostrel${suffix} PRIVATE ostrel_launcher${suffix} veneer_alloc)
endfunction()
