/*
 * Builds the selector's widgets and nested layouts in code and keeps plain pointers to them for
 * the class that inherits the form. The pointers are null until setupUi() has run, so it must come
 * before any use of them. Qt's parent links tie the widgets and layouts to the form, which deletes
 * them with itself; nothing here needs a destructor.
 */
#pragma once
// The port selector's form: the refresh button, the busy-indicator place,
// the drop-down list and the action button with its two possible places.
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

class Ui_cPortSelector {
public:
    QVBoxLayout* verticalLayout_2 = nullptr;
    QGridLayout* gridLayout = nullptr;
    QHBoxLayout* actionHorLayout = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QToolButton* scanBtn = nullptr;
    QWidget* indicatorWidget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QHBoxLayout* indicatorLayout = nullptr;
    QComboBox* portSelector = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QVBoxLayout* actionVertLayout = nullptr;
    QPushButton* selectorActionBtn = nullptr;

    void setupUi(QWidget* form)
    {
        form->resize(148, 62);
        // Maximum makes the size hint the upper limit, so a surrounding layout can shrink the
        // selector but not stretch it.
        form->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
        verticalLayout_2 = new QVBoxLayout(form);
        verticalLayout_2->setSpacing(0);
        verticalLayout_2->setContentsMargins(0, 0, 0, 0);
        // Layouts made without a parent get one from addLayout(); one that is never added would
        // neither be placed nor deleted with the form.
        gridLayout = new QGridLayout();
        gridLayout->setHorizontalSpacing(7);
        gridLayout->setVerticalSpacing(0);
        actionHorLayout = new QHBoxLayout();
        horizontalLayout_2 = new QHBoxLayout();
        scanBtn = new QToolButton(form);
        scanBtn->setAutoRaise(true);
        horizontalLayout_2->addWidget(scanBtn);
        indicatorWidget = new QWidget(form);
        // The button before it and this place take turns: a hidden widget takes no room in its
        // layout.
        indicatorWidget->setFixedSize(28, 26);
        horizontalLayout = new QHBoxLayout(indicatorWidget);
        horizontalLayout->setContentsMargins(0, 0, 0, 0);
        indicatorLayout = new QHBoxLayout();
        horizontalLayout->addLayout(indicatorLayout);
        horizontalLayout_2->addWidget(indicatorWidget);
        portSelector = new QComboBox(form);
        horizontalLayout_2->addWidget(portSelector);
        actionHorLayout->addLayout(horizontalLayout_2);
        gridLayout->addLayout(actionHorLayout, 0, 0);
        horizontalLayout_3 = new QHBoxLayout();
        actionVertLayout = new QVBoxLayout();
        selectorActionBtn = new QPushButton(form);
        // Row 1 of the grid holds the action button at first; setActionPosition() can move it to
        // the end of row 0, behind the drop-down.
        actionVertLayout->addWidget(selectorActionBtn);
        horizontalLayout_3->addLayout(actionVertLayout);
        gridLayout->addLayout(horizontalLayout_3, 1, 0);
        verticalLayout_2->addLayout(gridLayout);
        // Comes last because it uses three of the widgets made above.
        retranslateUi(form);
    }

    // Running it again, as after a language change, puts "..." back on the action button, so a
    // name given by setActionName() must then be set anew.
    void retranslateUi(QWidget*)
    {
        scanBtn->setToolTip(QCoreApplication::translate("cPortSelector", "Refresh port list"));
        scanBtn->setText(QCoreApplication::translate("cPortSelector", "..."));
        portSelector->setToolTip(QCoreApplication::translate("cPortSelector", "Select port"));
        selectorActionBtn->setText(QCoreApplication::translate("cPortSelector", "..."));
    }
};

namespace Ui {
// The namespace lets the form share its name with the global widget class that inherits it.
class cPortSelector : public Ui_cPortSelector {};
} // namespace Ui
