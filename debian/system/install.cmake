# The bench PC's own integration, in the vantrel package: the udev rule of
# the meter's USB serial adapters, the bash completion, the systemd units
# of publish, serve and the class view with the script that turns a
# settings file into options, their system user (sysusers.d, made by the
# package's postinst), the settings files' examples, and the desktop entry
# of the live page with its AppStream data. Included from
# cmake/packaging.cmake.
set(system_source ${CMAKE_CURRENT_LIST_DIR})
install(FILES ${system_source}/70-vantrel.rules DESTINATION lib/udev/rules.d COMPONENT tools)
install(FILES ${system_source}/vantrel.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME vantrel COMPONENT tools)
install(FILES ${system_source}/vantrel-publish@.service ${system_source}/vantrel-serve.service
              ${system_source}/vantrel-class.service
        DESTINATION lib/systemd/system COMPONENT tools)
install(FILES ${system_source}/vantrel.sysusers DESTINATION lib/sysusers.d RENAME vantrel.conf COMPONENT tools)
install(PROGRAMS ${system_source}/vantrel-service ${system_source}/vantrel-live-page
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vantrel COMPONENT tools)
install(FILES ${system_source}/publish.conf ${system_source}/serve.conf ${system_source}/class.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantrel/examples COMPONENT tools)
install(FILES ${system_source}/example.c_seed_9973fdaf.vantrel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tools)
install(FILES ${system_source}/example.c_seed_9973fdaf.vantrel.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT tools)
