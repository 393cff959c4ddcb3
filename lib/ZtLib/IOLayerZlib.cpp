/*
 * Feeds input chunks to one zlib stream and pushes the output to the next layer piece by piece.
 * Process and Finalize both go through DoProcessing, which repeats RunEngine until the input is
 * used up, the stream ends or something fails. Initialize has to come first, since it starts the
 * engine. m_nLastResult carries the outcome from call to call, and any value but Z_OK makes
 * Process refuse more data.
 */
#include "IOLayerZlib.h"

#include "logger.h"

#include <cstring>

IOLayerZlib::IOLayerZlib(bool zlibWrapper)
    : m_nLevel(4), m_nLastResult(Z_OK), m_nFlags(zlibWrapper ? FLAG_ZLIB_WRAPPER : 0), m_bEngineLive(false)
{
    // Zeroed zalloc, zfree and opaque fields make zlib use its default allocator.
    memset(&m_stream, 0, sizeof(m_stream));
    memset(m_outBuf, 0, sizeof(m_outBuf));
}

IOLayerZlib::~IOLayerZlib()
{
    EndEngine();
}

void IOLayerZlib::Initialize(int mode)
{
    m_nMode = mode;
    if (m_nFlags & FLAG_INITIALISED)
        return;
    int rc;
    // Negative window bits make inflate expect raw deflate data without header or checksum.
    // Deflate gets the positive value either way, so the wrapper flag matters only when reading.
    if (mode == MODE_WRITE)
        rc = deflateInit2(&m_stream, m_nLevel, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    else
        rc = inflateInit2(&m_stream, (m_nFlags & FLAG_ZLIB_WRAPPER) ? MAX_WBITS : -MAX_WBITS);
    if (rc != Z_OK) {
        m_nLastResult = rc;
        xLog(LOG_INFO, "Error initializing zlib compression engine: %d\n", rc);
        if (rc == Z_VERSION_ERROR)
            xLog(LOG_INFO, "Zlib version mismatch (assumed: %s, real: %s)\n", ZLIB_VERSION, zlibVersion());
        SetFailed();
    } else {
        m_bEngineLive = true;
    }
    // Set after a failed start too, so a second Initialize does not try again.
    m_nFlags |= FLAG_INITIALISED;
    m_stream.avail_in = 0;
    m_stream.next_out = reinterpret_cast<Bytef*>(m_outBuf);
    m_stream.avail_out = OUT_BUFFER_SIZE;
}

void IOLayerZlib::EndEngine()
{
    // Finalize and the destructor both come here; the flag keeps the engine from being ended
    // twice.
    if (!m_bEngineLive)
        return;
    if (m_nMode == MODE_WRITE)
        deflateEnd(&m_stream);
    else
        inflateEnd(&m_stream);
    m_bEngineLive = false;
}

int IOLayerZlib::RunEngine(int flush, int& produced)
{
    m_stream.next_out = reinterpret_cast<Bytef*>(m_outBuf);
    m_stream.avail_out = OUT_BUFFER_SIZE;
    int rc = m_nMode == MODE_WRITE ? deflate(&m_stream, flush) : inflate(&m_stream, flush);
    // With 96 of the 4096 bytes still free after the call, 4000 were produced.
    produced = OUT_BUFFER_SIZE - (int)m_stream.avail_out;
    if (produced > 0) {
        m_nLastCount = produced;
        m_nOutputBytes += produced;
        // The next layer's result is dropped here; DoProcessing notices a failure through
        // HasFailed.
        if (m_pNext)
            m_pNext->Process(m_outBuf, produced);
    }
    return rc;
}

bool IOLayerZlib::DoProcessing(int flush, int& produced)
{
    produced = 0;
    m_nLastResult = Z_OK;
    if (!m_bEngineLive) {
        // Used without Initialize, or after Finalize ended the engine.
        m_nLastResult = Z_STREAM_ERROR;
        SetFailed();
        return true;
    }
    // With Z_FINISH, deflate returns Z_OK while output remains, so the loop goes on until
    // Z_STREAM_END.
    for (;;) {
        int chunk = 0;
        int rc = RunEngine(flush, chunk);
        produced += chunk;
        if (rc == Z_BUF_ERROR && chunk == 0 && flush == Z_NO_FLUSH) {
            // No progress possible: the input is used up and nothing is pending.
            break;
        }
        m_nLastResult = rc;
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK) {
            const char* text = m_stream.msg ? m_stream.msg : zError(rc);
            // Finalize supplies no more input, so inflate reporting Z_BUF_ERROR means that the end
            // of the stream never arrived.
            if (rc == Z_BUF_ERROR && flush == Z_FINISH && m_nMode != MODE_WRITE)
                text = "unexpected end of the compressed stream";
            xLog(LOG_INFO, "Zlib error: %s\n", text);
            SetFailed();
            break;
        }
        if (m_pNext && m_pNext->HasFailed())
            break;
        // With no flush, stop once the input is used up and the last chunk was not
        // full (a full chunk may leave output pending inside the engine).
        if (flush == Z_NO_FLUSH && m_stream.avail_in == 0 && m_stream.avail_out != 0)
            break;
    }
    // Z_STREAM_END is not Z_OK, so a normal end returns true as well; HasFailed tells the two
    // apart.
    return m_nLastResult != Z_OK;
}

int IOLayerZlib::Process(char* data, int len)
{
    if (m_nLastResult != Z_OK || HasFailed())
        return -1;
    // A negative limit means none. With a limit of 1000 and 900 bytes already fed, a 512-byte
    // chunk is cut to 100.
    if (m_nLimit >= 0 && m_nInputBytes + len > m_nLimit) {
        xLog(LOG_INFO, "IOLayerZlib::Process Reached end of stream!\n");
        len = (int)(m_nLimit - m_nInputBytes);
    }
    if (len <= 0)
        return 0;
    m_stream.next_in = reinterpret_cast<Bytef*>(data);
    m_stream.avail_in = (uInt)len;
    int total = 0;
    DoProcessing(Z_NO_FLUSH, total);
    // Bytes after the end of the stream are left aside.
    m_stream.avail_in = 0;
    // RunEngine left the size of its last piece here; the total of the whole call replaces it.
    m_nLastCount = total;
    m_nInputBytes += len;
    return HasFailed() ? -1 : 0;
}

int IOLayerZlib::Finalize()
{
    if (!m_bEngineLive) {
        // Never started, or finalized before: nothing to flush.
        int r = m_pNext ? m_pNext->Finalize() : 0;
        return HasFailed() ? -1 : r;
    }
    int total = 0;
    if (!HasFailed()) {
        m_stream.next_in = nullptr;
        m_stream.avail_in = 0;
        // If inflate has already reached the end, it reports Z_STREAM_END again with 0 bytes, so
        // finishing a complete stream succeeds.
        DoProcessing(Z_FINISH, total);
    }
    xLog(LOG_INFO, "IOLayerZlib::Finalize (%d bytes)\n", total);
    EndEngine();
    // Marks the stream as ended, so that a later Process returns -1 instead of using the ended
    // engine.
    if (m_nLastResult == Z_OK)
        m_nLastResult = Z_STREAM_END;
    int r = m_pNext ? m_pNext->Finalize() : total;
    return HasFailed() ? -1 : r;
}

int IOLayerZlib::Read(char* data, int len)
{
    if (len <= 0 || !m_bEngineLive)
        return 0;
    m_stream.next_in = reinterpret_cast<Bytef*>(data);
    m_stream.avail_in = (uInt)len;
    int produced = 0;
    DoProcessing(Z_NO_FLUSH, produced);
    m_stream.avail_in = 0;
    return produced;
}

int IOLayerZlib::Write(char* data, int len)
{
    // The same call serves both directions, because RunEngine picks deflate or inflate by m_nMode.
    return Read(data, len);
}
