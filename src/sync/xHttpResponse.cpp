/*
 * Parses a received reply and writes one out, with the length set at writing.
 */
#include "sync/xHttpResponse.h"

void xHttpResponse::FromString(const std::string& text)
{
    m_objHeader.ParseReply(text);
    if (!ExtractBody(text))
        return;
    int declared = 0;
    if (m_objHeader.GetHeader("Content-Length", declared, false))
        CheckDeclaredLength(declared);
}

std::string xHttpResponse::ToString()
{
    // Set here because GetBody() lets callers change the body directly.
    m_objHeader.SetHeader("Content-Length", (int)m_strBody.size());
    return m_objHeader.GetRawReply() + "\r\n" + m_strBody;
}
