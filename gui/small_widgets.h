#pragma once
// Small widgets ready for the windows that need them: a slim progress bar
// with a close button, a validator of unsigned decimal numbers, a combo box
// that leaves the mouse wheel to its surroundings, and a plain frame class.
#include <QComboBox>
#include <QFrame>
#include <QValidator>
#include <QWidget>

class QHBoxLayout;
class QProgressBar;
class QToolButton;

class cClosableProgress : public QWidget {
    Q_OBJECT
public:
    explicit cClosableProgress(QWidget* parent = nullptr);
    ~cClosableProgress() override;

    QProgressBar* progressBar() const;
    QToolButton* closeButton() const;

public slots:
    void setProgress(int p);

signals:
    void closeRequest();

private:
    struct sForm {
        QHBoxLayout* horizontalLayout;
        QProgressBar* progressBar;
        QToolButton* closeButton;
    };
    sForm* ui;
};

class cUIntValidator : public QValidator {
public:
    explicit cUIntValidator(QObject* parent = nullptr);
    cUIntValidator(quint32 bottom, quint32 top, QObject* parent = nullptr);

    quint32 bottom() const { return m_bottom; }
    quint32 top() const { return m_top; }
    void setBottom(quint32 bottom) { m_bottom = bottom; }
    void setTop(quint32 top) { m_top = top; }
    void setRange(quint32 bottom, quint32 top);

    State validate(QString& input, int& pos) const override;

private:
    quint32 m_bottom;
    quint32 m_top;
};

class cComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit cComboBox(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

class cDarkFrame : public QFrame {
    Q_OBJECT
public:
    explicit cDarkFrame(QWidget* parent = nullptr);
};
