# The page in the packages: a folder built by the `web` preset (halvix.js,
# halvix.wasm and the page's own files), named by HALVIX_WEB_PAGE.
# scripts/package.sh builds that preset first and passes its folder here;
# without it the packages hold no page.
set(HALVIX_WEB_PAGE "" CACHE PATH "A page built by the web preset (build/web/page), for the packages")
if(HALVIX_WEB_PAGE AND NOT EXISTS "${HALVIX_WEB_PAGE}/halvix.wasm")
  message(WARNING "HALVIX_WEB_PAGE (${HALVIX_WEB_PAGE}) holds no built page: the packages hold none")
elseif(HALVIX_WEB_PAGE)
  if(WIN32)
    set(halvix_web_destination web)
  else()
    set(halvix_web_destination share/halvix/web)
  endif()
  install(DIRECTORY "${HALVIX_WEB_PAGE}/" DESTINATION ${halvix_web_destination}
          FILES_MATCHING PATTERN "*.html" PATTERN "*.js" PATTERN "*.css" PATTERN "*.wasm"
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
