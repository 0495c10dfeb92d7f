// Live reconfiguration request and reply codecs and the request's size estimate.
#include "batch/api/liveconfrec.h"

#include "batch/api/submitrec.h"
#include "batch/api/subrec_internal.h"

using namespace subrec;

extern "C" {

int xdr_liveConfReq(XDR *xdrs, liveConfReq *req, QZMHeader *hdr)
{
    (void)hdr;
    if (req == nullptr)
        return 0;
    // Only the three texts own storage, so a free pass skips the two numbers and goes straight to
    // the string steps, which release each text.
    if (!freeing(xdrs) && (!xdr_enum(xdrs, &req->action) || !xdr_enum(xdrs, &req->objectType)))
        return 0;
    if (!xdr_VAR_stringA(xdrs, &req->identity) || !xdr_VAR_stringA(xdrs, &req->keyValueString) ||
        !xdr_VAR_stringA(xdrs, &req->comments))
        return 0;
    return freeing(xdrs) || codeInt(xdrs, &req->seq) ? 1 : 0;
}

int xdrsize_liveConfReq(const liveConfReq *req)
{
    // The 12 stands for the three 4-byte integers action, objectType and seq; textSize accounts
    // for each text.
    return textSize(req->identity) + textSize(req->keyValueString) + textSize(req->comments) + 12;
}

int xdr_liveConfReply(XDR *xdrs, char **text, QZMHeader *hdr)
{
    if (xdrs == nullptr || text == nullptr || hdr == nullptr)
        return 0;
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        // A null reply is encoded from this local array, so the string codec gets a valid pointer
        // and the caller's *text stays null.
        char empty[] = "";
        char *t = *text != nullptr ? *text : empty;
        return xdr_var_string(xdrs, &t);
    }
    case XDR_DECODE:
        return xdr_var_string(xdrs, text);
    default:
        return 1;
    }
}
}
