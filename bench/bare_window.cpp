// The yardstick of bench_app: a bare Qt Widgets window like the application's first one (a
// label in a main window of the same size). Prints when it first painted, counted from the
// start of main, and quits.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

namespace {

class QuitAfterFirstPaint : public QObject
{
public:
    explicit QuitAfterFirstPaint(const QElapsedTimer &start) : m_start(start) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            std::printf("first paint after %lld ms\n", qint64(m_start.elapsed()));
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }

private:
    const QElapsedTimer &m_start;
};

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare"));
    auto *label = new QLabel(QStringLiteral("Bare"), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(1100, 720);
    QuitAfterFirstPaint quit(sinceStart);
    window.installEventFilter(&quit);
    window.show();
    return app.exec();
}
