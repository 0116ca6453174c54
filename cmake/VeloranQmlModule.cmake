# The QML module "Veloran" 1.0. Its documents lie at the top of the project;
# everything it ships is under qrc:/Veloran/.

# QML singletons must be marked before the module is defined.
set_source_files_properties(ThemeManager.qml DarkTheme.qml LightTheme.qml
    PROPERTIES QT_QML_SINGLETON_TYPE TRUE)

# The core's QObject types, so that the registrar and qmllint know the
# members of the singletons the module hands out. moc writes the JSON this
# needs only from a fresh run: a build folder made before gets its moc
# stamp dropped once.
foreach(core_library IN ITEMS veloran_app veloran_layout veloran_layout_quick)
    qt_extract_metatypes(${core_library})
    set(json_marker "${CMAKE_BINARY_DIR}/src/${core_library}_moc_json")
    if(NOT EXISTS "${json_marker}")
        file(REMOVE "${CMAKE_BINARY_DIR}/src/${core_library}_autogen/timestamp")
        file(TOUCH "${json_marker}")
    endif()
endforeach()

qt_add_library(veloran_qml STATIC)
qt_add_qml_module(veloran_qml
    URI Veloran
    VERSION 1.0
    RESOURCE_PREFIX /
    DEPENDENCIES QtQuick
    SOURCES
        src/app/qml/AppInfo.h
        src/app/qml/CoreSingletons.h
        src/app/qml/LayoutTypes.h
    QML_FILES
        Main.qml
        ThemePalette.qml
        DarkTheme.qml
        LightTheme.qml
        ThemeManager.qml
        components/FlatIconButton.qml
        components/GradientBackground.qml
        components/AccentButton.qml
        components/ModalCard.qml
        components/WindowCommands.qml
        components/ReaderReset.qml
        components/HistoryCard.qml
        components/SideBarButton.qml
        components/LabeledSlider.qml
        components/LabeledSwitch.qml
        components/SettingsPopup.qml
        pages/StarterPage.qml
        pages/HistoryPage.qml
        components/Header.qml
        components/SideBar.qml
        components/Footer.qml
        components/FirstFrameWarmup.qml
        components/ErrorPopup.qml
        components/UpdatePopup.qml
        pages/CustomThemePage.qml
        components/ScrollPageView.qml
        components/MangaPageView.qml
        pages/ReaderPage.qml
    RESOURCES
        src/assets/MaterialIconsOutlined-Regular.otf
        src/assets/veloran-qt.svg
        packaging/icons/16x16/veloran-qt.png
        packaging/icons/32x32/veloran-qt.png
        packaging/icons/48x48/veloran-qt.png
        packaging/icons/64x64/veloran-qt.png
        packaging/icons/128x128/veloran-qt.png
        packaging/icons/256x256/veloran-qt.png
        packaging/icons/512x512/veloran-qt.png
        src/assets/moon1.svg
)
target_link_libraries(veloran_qml PUBLIC veloran_core Qt6::Quick Qt6::Qml)
# Registration headers for C++ types that live in the core libraries.
target_include_directories(veloran_qml PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src/app/qml")
veloran_set_warnings(veloran_qml)

# The application, tools and tests link this to get the module with its plugin.
add_library(veloran_qml_module INTERFACE)
target_link_libraries(veloran_qml_module INTERFACE veloran_qml veloran_qmlplugin)
