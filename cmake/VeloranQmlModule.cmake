# The QML module "Veloran" 1.0. Its documents lie at the top of the project;
# everything it ships is under qrc:/Veloran/.
qt_add_library(veloran_qml STATIC)
qt_add_qml_module(veloran_qml
    URI Veloran
    VERSION 1.0
    RESOURCE_PREFIX /
    DEPENDENCIES QtQuick
    SOURCES
        src/app/qml/LayoutTypes.h
    QML_FILES
        Main.qml
    RESOURCES
        src/assets/MaterialIconsOutlined-Regular.otf
)
target_link_libraries(veloran_qml PUBLIC veloran_core Qt6::Quick Qt6::Qml)
# Registration headers for C++ types that live in the core libraries.
target_include_directories(veloran_qml PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/src/app/qml")
veloran_set_warnings(veloran_qml)

# The application, tools and tests link this to get the module with its plugin.
add_library(veloran_qml_module INTERFACE)
target_link_libraries(veloran_qml_module INTERFACE veloran_qml veloran_qmlplugin)
