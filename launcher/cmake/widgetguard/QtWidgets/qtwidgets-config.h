// Placed ahead of Qt's own headers on the include path of the engine and of the
// shared library's non-widget part. Every widget header of Qt, whatever its spelling
// (<QWidget>, <QtWidgets/QWidget>, <QtWidgets>, a full path), reaches this file.
#error "Widgets belong to the application and to shared/ui; this target must not include them."
