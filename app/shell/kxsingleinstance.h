#pragma once
// One kx per user session: the first instance listens on a local socket in
// $XDG_RUNTIME_DIR (else the temporary folder); a second start connects,
// asks the running one to reopen and exits. A socket left by an instance
// that died is taken over.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

class KXSingleInstance : public QObject {
public:
    explicit KXSingleInstance(QString name = QStringLiteral("kx"), QObject* parent = nullptr);
    ~KXSingleInstance() override;

    // The socket's path for a name.
    static QString socketPath(const QString& name);
    // true: this is the first instance and listens now. false: another
    // instance runs and has been asked to reopen (or listening failed; see
    // errorString()).
    bool claim();
    QString errorString() const { return m_error; }
    // Called on the main thread when a second start asks to reopen.
    void setReopenHandler(std::function<void()> handler) { m_reopen = std::move(handler); }
    // Stops listening and removes the socket (before a new instance starts).
    void release();

private:
    QString m_name;
    QString m_error;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_reopen;
};
