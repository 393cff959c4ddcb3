/*
 * Holds the state common to stream layers and finds a failure by walking the chain from this layer
 * to the last.
 */
#include "IOLayerBase.h"

IOLayerBase::IOLayerBase()
    : m_nMode(0), m_nLastCount(0), m_nLimit(-1), m_nInputBytes(0), m_nOutputBytes(0), m_pNext(nullptr), m_bFailed(false)
{
}

IOLayerBase::~IOLayerBase() = default;

void IOLayerBase::Initialize(int mode)
{
    m_nMode = mode;
}

bool IOLayerBase::HasFailed() const
{
    for (const IOLayerBase* p = this; p; p = p->m_pNext)
        if (p->m_bFailed)
            return true;
    return false;
}
