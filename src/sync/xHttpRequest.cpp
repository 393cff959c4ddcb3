#include "sync/xHttpRequest.h"

void xHttpRequest::FromString(const std::string& text)
{
    m_objHeader.ParseRequest(text);
    TakeBody(text);
}

void xHttpRequest::FromHeader(xHttpHeader&& header, const std::string& text)
{
    m_objHeader = std::move(header);
    TakeBody(text);
}

void xHttpRequest::TakeBody(const std::string& text)
{
    if (!ExtractBody(text))
        return;
    int declared = 0;
    m_objHeader.GetHeader("Content-Length", declared, false);
    CheckDeclaredLength(declared);
}

std::string xHttpRequest::ToString()
{
    return m_objHeader.GetRawRequest() + "\r\n" + m_strBody;
}
