// The window side of the language engine: control text keys over Qt widgets and actions.
//
// Control kinds, tested in this order:
//   list view (QTreeView, QTableView and their item-widget forms): ".ColumnHeaders[i].Text", i from 1;
//   tabbed dialog (QTabWidget): ".TabCaption[i]", i from 0;
//   tab strip (a QTabBar of its own): ".Tabs[i].Caption", i from 1;
//   any other control: ".Caption" (button, label, group box, menu, dock, action), ".Text" (line edit, text
//   editors, editable combo box) and ".ToolTipText" (every widget).
#include "shared/lang/MUI.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>
#include <functional>

namespace tn::lang {

namespace {

// One localizable property of a control: its key suffix, how to read it and how to set it.
struct Property {
    QString suffix;
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

QList<Property> listViewProperties(QAbstractItemView* view) {
    QList<Property> out;
    QAbstractItemModel* model = view->model();
    if (!model)
        return out;
    for (int i = 0; i < model->columnCount(); ++i) {
        out.append(
            {QStringLiteral(".ColumnHeaders[%1].Text").arg(i + 1),
             [model, i] { return model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(); },
             [model, i](const QString& t) { model->setHeaderData(i, Qt::Horizontal, t, Qt::DisplayRole); }});
    }
    return out;
}

QList<Property> generalProperties(QObject* control) {
    QList<Property> out;
    const auto caption = [&out](std::function<QString()> get, std::function<void(const QString&)> set) {
        out.append({QStringLiteral(".Caption"), std::move(get), std::move(set)});
    };
    if (auto* a = qobject_cast<QAction*>(control)) {
        caption([a] { return a->text(); }, [a](const QString& t) { a->setText(t); });
        return out;
    }
    auto* w = qobject_cast<QWidget*>(control);
    if (!w)
        return out;
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        caption([b] { return b->text(); }, [b](const QString& t) { b->setText(t); });
    else if (auto* l = qobject_cast<QLabel*>(w))
        caption([l] { return l->text(); }, [l](const QString& t) { l->setText(t); });
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        caption([g] { return g->title(); }, [g](const QString& t) { g->setTitle(t); });
    else if (auto* m = qobject_cast<QMenu*>(w))
        caption([m] { return m->title(); }, [m](const QString& t) { m->setTitle(t); });
    else if (auto* d = qobject_cast<QDockWidget*>(w))
        caption([d] { return d->windowTitle(); }, [d](const QString& t) { d->setWindowTitle(t); });

    const auto text = [&out](std::function<QString()> get, std::function<void(const QString&)> set) {
        out.append({QStringLiteral(".Text"), std::move(get), std::move(set)});
    };
    if (auto* e = qobject_cast<QLineEdit*>(w))
        text([e] { return e->text(); }, [e](const QString& t) { e->setText(t); });
    else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        text([p] { return p->toPlainText(); }, [p](const QString& t) { p->setPlainText(t); });
    else if (auto* x = qobject_cast<QTextEdit*>(w))
        text([x] { return x->toPlainText(); }, [x](const QString& t) { x->setPlainText(t); });
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->isEditable())
        text([c] { return c->currentText(); }, [c](const QString& t) { c->setEditText(t); });

    out.append({QStringLiteral(".ToolTipText"), [w] { return w->toolTip(); },
                [w](const QString& t) { w->setToolTip(t); }});
    return out;
}

QList<Property> propertiesOf(QObject* control) {
    if (auto* v = qobject_cast<QTreeView*>(control))
        return listViewProperties(v);
    if (auto* v = qobject_cast<QTableView*>(control))
        return listViewProperties(v);
    if (auto* t = qobject_cast<QTabWidget*>(control)) {
        QList<Property> out;
        for (int i = 0; i < t->count(); ++i)
            out.append({QStringLiteral(".TabCaption[%1]").arg(i), [t, i] { return t->tabText(i); },
                        [t, i](const QString& s) { t->setTabText(i, s); }});
        return out;
    }
    if (auto* b = qobject_cast<QTabBar*>(control)) {
        QList<Property> out;
        for (int i = 0; i < b->count(); ++i)
            out.append({QStringLiteral(".Tabs[%1].Caption").arg(i + 1), [b, i] { return b->tabText(i); },
                        [b, i](const QString& s) { b->setTabText(i, s); }});
        return out;
    }
    return generalProperties(control);
}

// The window's named controls and actions, without those of other windows it parents (dialogs); menus are
// pop-up windows but belong to the window. Qt's own inner parts (unnamed or "qt_" names) have no keys.
void collectControls(QObject* parent, QList<QObject*>& out) {
    for (QObject* child : parent->children()) {
        if (auto* w = qobject_cast<QWidget*>(child); w && w->isWindow() && !qobject_cast<QMenu*>(w))
            continue;
        const QString name = child->objectName();
        const bool named = !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
        if (named && (child->isWidgetType() || qobject_cast<QAction*>(child)))
            out.append(child);
        collectControls(child, out);
    }
}

QString windowPrefix(const QString& projectId, const QWidget* window) {
    return projectId.isEmpty() ? window->objectName() : projectId + u'.' + window->objectName();
}

} // namespace

void clsMUI::SetFormLang(QWidget* window) const {
    if (!hasTable_ || !window)
        return;
    const QString prefix = windowPrefix(projectId_, window);
    const QString caption = textOf(prefix + QStringLiteral(".Caption"));
    if (!caption.isEmpty())
        window->setWindowTitle(caption);
    QList<QObject*> controls;
    collectControls(window, controls);
    for (QObject* control : controls) {
        const QString base = prefix + u'.' + control->objectName();
        for (const Property& p : propertiesOf(control)) {
            const QString text = textOf(base + p.suffix);
            if (!text.isEmpty())
                p.set(text);
        }
    }
}

void clsMUI::CaptureFormData(QWidget* window) {
    if (!window)
        return;
    const QString prefix = windowPrefix(projectId_, window);
    const QString caption = window->windowTitle();
    if (!caption.isEmpty())
        AddText(prefix + QStringLiteral(".Caption"), caption);
    QList<QObject*> controls;
    collectControls(window, controls);
    for (QObject* control : controls) {
        const QString base = prefix + u'.' + control->objectName();
        for (const Property& p : propertiesOf(control)) {
            const QString text = p.get();
            if (!text.isEmpty())
                AddText(base + p.suffix, text);
        }
    }
}

} // namespace tn::lang
