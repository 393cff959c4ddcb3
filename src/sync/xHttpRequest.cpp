/*
 * Fills a request from received text and writes it back; the header must be set before TakeBody,
 * which reads the declared length from it.
 */
#include "sync/xHttpRequest.h"

void xHttpRequest::FromString(const std::string& text)
{
    m_objHeader.ParseRequest(text);
    TakeBody(std::string(text));
}

void xHttpRequest::FromHeader(xHttpHeader&& header, const std::string& text)
{
    FromHeader(std::move(header), std::string(text));
}

void xHttpRequest::FromHeader(xHttpHeader&& header, std::string&& text)
{
    m_objHeader = std::move(header);
    TakeBody(std::move(text));
}

void xHttpRequest::TakeBody(std::string&& text)
{
    if (!ExtractBody(std::move(text)))
        return;
    // Stays 0 without the header, so any non-empty body is then dropped.
    int declared = 0;
    m_objHeader.GetHeader("Content-Length", declared, false);
    CheckDeclaredLength(declared);
}

std::string xHttpRequest::ToString()
{
    return m_objHeader.GetRawRequest() + "\r\n" + m_strBody;
}
