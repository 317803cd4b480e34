/*
 * Forwards locking to std::mutex; the guard does so on construction and destruction.
 */
#include "xmpp/xml/mutex.h"

namespace xmpp {

void Mutex::lock() { m_mutex.lock(); }

void Mutex::unlock() { m_mutex.unlock(); }

MutexGuard::MutexGuard(Mutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }

MutexGuard::~MutexGuard() { m_mutex.unlock(); }

}  // namespace xmpp
