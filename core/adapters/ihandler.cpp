#include "core/ihandler.h"

IHandler::~IHandler() { m_word = 0; }
