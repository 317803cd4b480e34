/*
 * Zeroes the base's word once the derived parts of an adapter have been destroyed.
 */
#include "core/adapters/ihandler.h"

IHandler::~IHandler() { m_word = 0; }
