#pragma once
// A one-line path field with a browse button, in one of three modes fixed
// at construction: a file to open, a file to save, or a folder. In the open
// and folder modes a path that names nothing on disk is marked red.
#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;

class cFileSelector : public QWidget {
    Q_OBJECT
public:
    enum eMode { OpenFile = 0, SaveFile = 1, Folder = 2 };

    explicit cFileSelector(int mode, QWidget* parent = nullptr, const QString& filter = tr("All files (*.*)"));

    QString fileName() const;
    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* browseButton() const { return m_button; }

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The marks of a path that names nothing usable, on the field and on
    // its button.
    static QString invalidEditStyle();
    static QString invalidButtonStyle();

signals:
    void fileNameChanged(QString newFileName);

public slots:
    void setFileName(QString fn);
    void setFileNameInternal(QString fn);
    void checkFileName();
    void tbClicked();

private:
    QLineEdit* m_edit;
    QToolButton* m_button;
    int m_mode;
    QString m_filter;
};
