# The engine and the shared library's non-widget part never see a widget header. Qt's
# base include directory makes <QtWidgets/...> reachable from any Qt target, so these
# targets put a directory ahead of it whose QtWidgets headers stop the compile.
add_library(launcher_widget_guard INTERFACE)
target_include_directories(launcher_widget_guard BEFORE INTERFACE ${CMAKE_CURRENT_LIST_DIR}/widgetguard)
