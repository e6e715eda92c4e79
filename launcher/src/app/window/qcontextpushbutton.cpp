#include "app/window/qcontextpushbutton.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

QContextPushButton::QContextPushButton(QWidget* parent)
    : QPushButton(parent)
    , m_menu(new QMenu(this))
{
    connect(m_menu, &QMenu::triggered, this, &QContextPushButton::onContextMenuActionTriggered);
}

QContextPushButton::~QContextPushButton() = default;

void QContextPushButton::SetActions(const QList<QString>& actions)
{
    // The entries belong to the menu, so that clearing it deletes them: the tile
    // calls this on every status change.
    m_menu->clear();
    for (const QString& text : actions)
        m_menu->addAction(text);
}

void QContextPushButton::onContextMenuActionTriggered(QAction* action)
{
    emit contextTriggered(action->text());
}

void QContextPushButton::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_menu->actions().isEmpty())
        m_menu->popup(event->globalPos());
}
