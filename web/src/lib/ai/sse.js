// An incremental reader of server-sent events (text/event-stream): feed it text as it
// arrives, it calls onEvent({event, data, id}) for every complete event. Lines end in
// "\n", "\r\n" or "\r"; "data:" lines of one event are joined with "\n"; comment lines
// (":" first) are skipped; an event without "event:" is a "message".

export function createSseReader(onEvent) {
  let buffer = '';
  let data = [];
  let event = '';
  let id = '';
  let pendingCr = false;

  const dispatch = () => {
    if (data.length > 0) onEvent({ event: event || 'message', data: data.join('\n'), id });
    data = [];
    event = '';
  };

  const line = (l) => {
    if (l === '') return dispatch();
    if (l.startsWith(':')) return;
    const colon = l.indexOf(':');
    const field = colon < 0 ? l : l.slice(0, colon);
    let value = colon < 0 ? '' : l.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'data') data.push(value);
    else if (field === 'event') event = value;
    else if (field === 'id' && !value.includes('\0')) id = value;
  };

  return {
    push(text) {
      let s = String(text);
      if (pendingCr && s.startsWith('\n')) s = s.slice(1);
      pendingCr = false;
      buffer += s;
      let start = 0;
      for (let i = 0; i < buffer.length; i++) {
        const c = buffer[i];
        if (c !== '\n' && c !== '\r') continue;
        line(buffer.slice(start, i));
        if (c === '\r') {
          if (i + 1 < buffer.length) {
            if (buffer[i + 1] === '\n') i++;
          } else {
            pendingCr = true;
          }
        }
        start = i + 1;
      }
      buffer = buffer.slice(start);
    },
    // The end of the stream: a last event without its blank line still counts.
    end() {
      if (buffer !== '') line(buffer);
      buffer = '';
      dispatch();
    },
  };
}

// All events of a complete stream body.
export function parseSse(text) {
  const out = [];
  const r = createSseReader((e) => out.push(e));
  r.push(text);
  r.end();
  return out;
}
