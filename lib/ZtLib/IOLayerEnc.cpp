/*
 * Encrypts or decrypts a stream in chunks of any size with a cipher that works on 8-byte blocks.
 * SetPassword and Initialize come before Process, which encrypts in write mode and decrypts in any
 * other. Both directions share m_buffer: writing gathers plain text there until it is full,
 * reading keeps just the bytes of a block split between chunks. Finalize settles what is left,
 * then finalizes the next layer.
 */
#include "IOLayerEnc.h"

#include "logger.h"

#include <cstring>

IOLayerEnc::IOLayerEnc() : m_nBuffered(0), m_nLastEncoded(0), m_bKeyed(false)
{
    memset(m_buffer, 0, sizeof(m_buffer));
}

IOLayerEnc::~IOLayerEnc() = default;

bool IOLayerEnc::SetPassword(const char* password)
{
    // The failure is permanent, so a valid password set afterwards does not revive the layer.
    if (!password || !*password) {
        xLog(LOG_ERROR, "IOLayerEnc: an empty password cannot key the cipher\n");
        SetFailed();
        return false;
    }
    m_bKeyed = m_fish.Initialize(reinterpret_cast<const unsigned char*>(password), (int)strlen(password));
    return m_bKeyed;
}

int IOLayerEnc::PassOn(char* data, int len)
{
    // With no next layer the length itself is the result, as if everything had been taken.
    if (!m_pNext || len <= 0)
        return len;
    return m_pNext->Process(data, len);
}

int IOLayerEnc::Process(char* data, int len)
{
    // Testing m_bFailed too keeps the message from being logged again on later calls.
    if (!m_bKeyed && !m_bFailed) {
        // Without a key the output would be readable by anyone.
        xLog(LOG_ERROR, "IOLayerEnc: no password set, refusing to process data\n");
        SetFailed();
    }
    if (m_nMode == MODE_WRITE) {
        m_nLastCount = Write(data, len);
        return m_nLastCount;
    }
    int r = Read(data, len);
    m_nLastCount = r;
    return r;
}

int IOLayerEnc::Write(char* data, int len)
{
    // This also looks at the layers behind, so encryption stops once a later one has failed.
    if (HasFailed()) {
        m_nLastEncoded = 0;
        return -1;
    }
    m_nInputBytes += len > 0 ? len : 0;
    if (len <= 0) {
        m_nLastEncoded = 0;
        return 0;
    }
    int result = 0;
    int encoded = 0;
    int pos = 0;
    while (pos < len) {
        int n = len - pos;
        if (n > BUFFER_SIZE - m_nBuffered)
            n = BUFFER_SIZE - m_nBuffered;
        memcpy(m_buffer + m_nBuffered, data + pos, (size_t)n);
        m_nBuffered += n;
        pos += n;
        if (m_nBuffered == BUFFER_SIZE) {
            m_fish.Encode(m_buffer, m_buffer, BUFFER_SIZE);
            encoded += BUFFER_SIZE;
            m_nBuffered = 0;
            if (m_pNext)
                result += m_pNext->Process(reinterpret_cast<char*>(m_buffer), BUFFER_SIZE);
        }
    }
    m_nLastEncoded = encoded;
    // The sum may mix in negative results from the next layer, so the failure flags decide.
    return HasFailed() ? -1 : result;
}

int IOLayerEnc::Read(char* data, int len)
{
    if (HasFailed()) {
        m_nLastEncoded = 0;
        return -1;
    }
    if (len <= 0) {
        m_nLastEncoded = 0;
        return 0;
    }
    m_nInputBytes += len;
    m_nLastEncoded = len;
    unsigned char* p = reinterpret_cast<unsigned char*>(data);
    int result = 0;
    int pos = 0;
    if (m_nBuffered > 0) {
        // Complete the block that the previous chunk began.
        int n = 8 - m_nBuffered;
        if (n > len)
            n = len;
        memcpy(m_buffer + m_nBuffered, p, (size_t)n);
        m_nBuffered += n;
        pos = n;
        if (m_nBuffered == 8) {
            m_fish.DecipherBlock(m_buffer);
            m_nBuffered = 0;
            result = PassOn(reinterpret_cast<char*>(m_buffer), 8);
        }
    }
    // Rounds down to whole blocks. With 5 bytes held and a chunk of 20, 3 complete the old block,
    // 16 are decoded here and 1 is kept.
    int whole = (len - pos) & ~7;
    if (whole > 0) {
        // Decodes in place, so the caller's data is overwritten.
        m_fish.Decode(p + pos, p + pos, (unsigned)whole);
        result = PassOn(data + pos, whole);
    }
    int rest = len - pos - whole;
    // The buffer is empty here: a chunk too short to complete the held block leaves no rest.
    if (rest > 0) {
        memcpy(m_buffer + m_nBuffered, p + pos + whole, (size_t)rest);
        m_nBuffered += rest;
    }
    if (HasFailed())
        return -1;
    return m_pNext ? result : len;
}

int IOLayerEnc::WriteBuffer(bool pad)
{
    int n = pad ? (int)CBlowFish::GetOutputLength((unsigned)m_nBuffered) : (m_nBuffered & ~7);
    if (n <= 0)
        return 0;
    if (n > m_nBuffered)
        memset(m_buffer + m_nBuffered, 0, (size_t)(n - m_nBuffered));
    m_fish.Encode(m_buffer, m_buffer, (unsigned)n);
    int left = m_nBuffered > n ? m_nBuffered - n : 0;
    if (left > 0)
        memmove(m_buffer, m_buffer + n, (size_t)left);
    m_nBuffered = left;
    return n;
}

int IOLayerEnc::Finalize()
{
    int r = 0;
    if (m_nMode == MODE_WRITE) {
        if (m_nBuffered > 0 && !HasFailed()) {
            int n = (int)CBlowFish::GetOutputLength((unsigned)m_nBuffered);
            // Zeros fill the last block, and the padding's length is not recorded, so the reader
            // gets those zeros as data.
            memset(m_buffer + m_nBuffered, 0, (size_t)(n - m_nBuffered));
            m_fish.Encode(m_buffer, m_buffer, (unsigned)n);
            m_nBuffered = 0;
            if (!m_pNext)
                return n;
            m_pNext->Process(reinterpret_cast<char*>(m_buffer), n);
        }
    } else if (m_nBuffered > 0) {
        xLog(LOG_ERROR, "IOLayerEnc: the cipher text ends inside a block (%d bytes over)\n", m_nBuffered);
        SetFailed();
        m_nBuffered = 0;
    }
    // Runs even after a failure, so later layers still get their Finalize call.
    if (m_pNext)
        r = m_pNext->Finalize();
    return HasFailed() ? -1 : r;
}
