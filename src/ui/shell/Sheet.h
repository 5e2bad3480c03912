#pragma once

#include <QDialog>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace corvane {

// A sheet over the main window: a modal dialog drawn as the app's glass over the window's base
// colour, its content above a row of glass buttons at the trailing edge.
class Sheet : public QDialog
{
    Q_OBJECT
public:
    explicit Sheet(QWidget *parent = nullptr);
    QVBoxLayout *contentLayout() const { return m_content; }
    // A glass button in the button row (filled in the brand colour when `prominent`) that
    // dismisses the sheet as Escape does; named `objectName` for whoever connects more to it.
    QPushButton *addCloseButton(const QString &text, const QString &objectName, bool prominent = false);
    // A glass button in the button row that leaves closing to whoever connects to it.
    QPushButton *addButton(const QString &text, const QString &objectName, bool prominent = false);
    // The sheet's width: `width`, or what its content needs at the least where that is more (a
    // button's title or a line that does not wrap, at a desktop's larger font), up to the window
    // it covers; kept as its content or font changes.
    void setSheetWidth(int width);

protected:
    void paintEvent(QPaintEvent *) override;
    bool event(QEvent *event) override;

private:
    void fitWidth();
    int m_width = 0;
    QVBoxLayout *m_content;
    QHBoxLayout *m_buttons;
};

} // namespace corvane
