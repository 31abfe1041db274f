# covlog_install_pkg_config(TEMPLATE): installs the .pc file made from
# TEMPLATE (TEMPLATE without .in) into LIBDIR/pkgconfig, configured when it is
# installed, with the prefix it is installed under (`cmake --install --prefix`
# too), so that pkg-config prints plain paths: PREFIX/include, never
# PREFIX/lib/pkgconfig/../../include. The template sees @COVLOG_PC_PREFIX@,
# @COVLOG_PC_LIBDIR@ and @COVLOG_PC_INCLUDEDIR@ (both absolute),
# @PROJECT_DESCRIPTION@ and @PROJECT_VERSION@.
function(covlog_install_pkg_config template)
  get_filename_component(name ${template} NAME_WLE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name})
  install(CODE "
    get_filename_component(COVLOG_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    set(COVLOG_PC_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
    set(COVLOG_PC_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
    foreach(var COVLOG_PC_LIBDIR COVLOG_PC_INCLUDEDIR)
      if(NOT IS_ABSOLUTE \"\${\${var}}\")
        set(\${var} \"\${COVLOG_PC_PREFIX}/\${\${var}}\")
      endif()
    endforeach()
    set(PROJECT_DESCRIPTION [[${PROJECT_DESCRIPTION}]])
    set(PROJECT_VERSION [[${PROJECT_VERSION}]])
    configure_file([[${CMAKE_CURRENT_SOURCE_DIR}/${template}]] [[${out}]] @ONLY)
  ")
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
