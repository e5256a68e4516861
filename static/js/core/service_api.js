// Calls the service's HTTP routes and turns every kind of refusal into a sentence for the page.

export class ServiceError extends Error {
  constructor(message, status = 0) {
    super(message);
    this.name = "ServiceError";
    this.status = status;
  }
}

const DEFAULT_TIMEOUT_MS = 10_000;

// Resolves to the parsed JSON answer (or the text of a non-JSON one); rejects with a
// ServiceError whose message says what went wrong.
export async function callService(path, { method = "GET", query = {}, body, token, timeoutMs = DEFAULT_TIMEOUT_MS } = {}) {
  const url = new URL(path, window.location.origin);
  for (const [key, value] of Object.entries(query)) {
    if (value) url.searchParams.set(key, value);
  }
  const headers = {};
  if (token !== undefined) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers["Content-Type"] = "application/json";

  let answer;
  try {
    answer = await fetch(url, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: "no-store",
      signal: AbortSignal.timeout(timeoutMs),
    });
  } catch (failure) {
    if (failure.name === "TimeoutError") {
      throw new ServiceError(`the service did not answer within ${timeoutMs / 1000} s`);
    }
    throw new ServiceError("the service cannot be reached (is lv-service running?)");
  }
  const text = await answer.text();
  const data = parseJson(text);
  if (!answer.ok) throw new ServiceError(`${refusalReason(data, text)} (HTTP ${answer.status})`, answer.status);
  return data === undefined ? text : data;
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// The service refuses in four shapes: a validation refusal listing fields ({"detail": [...]}),
// a failure in words ({"detail": text}), the routes' error record ({"error_message"}) and the
// units' replies ({"message"}).
function refusalReason(data, text) {
  if (Array.isArray(data?.detail)) {
    return "invalid request: " + data.detail.map(fieldProblem).join("; ");
  }
  if (typeof data?.detail === "string") return data.detail;
  if (data?.error_message) return data.error_message;
  if (data?.message) return data.message;
  if (typeof data === "string" && data) return data;
  if (text && !text.trimStart().startsWith("<")) return text.trim().slice(0, 200);
  return "the service could not handle the request";
}

function fieldProblem({ loc = [], msg = "invalid" }) {
  const field = loc.filter((part) => part !== "body").join(".");
  return field ? `${field}: ${msg}` : msg;
}
