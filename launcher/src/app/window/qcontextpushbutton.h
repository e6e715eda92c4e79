#pragma once

#include <QList>
#include <QPushButton>
#include <QString>

class QAction;
class QContextMenuEvent;
class QMenu;

// A push button with a context menu of plain text entries; choosing an entry emits
// its text.
class QContextPushButton : public QPushButton
{
    Q_OBJECT
public:
    explicit QContextPushButton(QWidget* parent = nullptr);
    ~QContextPushButton() override;

    // Replaces the entries, in list order; an empty list leaves no menu to show.
    void SetActions(const QList<QString>& actions);

signals:
    void contextTriggered(const QString& actionText);

public slots:
    void onContextMenuActionTriggered(QAction* action);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QMenu* m_menu;
};
