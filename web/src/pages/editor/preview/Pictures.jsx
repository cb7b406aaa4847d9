// The preview's picture elements (see pictures.js). A new file to play (the proxy that
// became ready) is taken once playback pauses: a source changed under a playing video
// stops it and starts it again from nothing. Where the back end made one, the picture is a
// copy without a sound track: the page plays the sound itself (sound.js). The scrub proxy
// is loaded only while a scrub is likely, and let go after; the full picture lets its file
// go when the editor is left at rest, its frame kept as the still, and loads it again when
// the editor is used (lib/timeline/idle-hold.js).
import { useEffect, useRef, useState } from 'preact/hooks';
import { assetUrl } from '../../../kit/bridge.js';
import { editor, mediaPart } from '../store.js';

const { state: s, actions: a } = editor;

export function Pictures({ pictures, surface, onReady }) {
  const previewPath = mediaPart('previewPath').value;
  const scrubPath = mediaPart('scrubPath').value;
  const tracks = mediaPart('tracks').value;
  const picture = tracks && tracks.for === previewPath && tracks.picture ? tracks.picture : previewPath;
  const wanted = picture ? assetUrl(picture) : null;
  const scrubUrl = wanted && scrubPath && s.scrubHeld.value ? assetUrl(scrubPath) : null;
  const [url, setUrl] = useState(wanted);
  const playing = s.playing.value;
  useEffect(() => {
    if (wanted !== url && (!playing || !url)) setUrl(wanted);
  }, [wanted, playing]);
  const el = pictures.el;
  const held = s.previewHeld.value;
  // The full picture's file, set here rather than by the element's attribute: let go at
  // rest (the element stays, with its sound settings), given back when it is used.
  useEffect(() => {
    const v = el.video;
    if (!v) return;
    const want = held ? url : null;
    if (want === v.getAttribute('src')) return;
    if (want) v.src = want;
    else {
      pictures.rest();
      v.removeAttribute('src');
      v.load();
    }
  }, [url, held]);
  // A video taken out of the page keeps its player (decoder, queues, frames) until it is
  // collected: the scrub proxy let go gives its source up at once.
  const scrubShown = useRef(null);
  useEffect(() => {
    if (scrubUrl) {
      scrubShown.current = el.scrub;
      return;
    }
    const v = scrubShown.current;
    scrubShown.current = null;
    if (!v) return;
    pictures.seekers.scrub.reset();
    v.removeAttribute('src');
    v.load();
  }, [scrubUrl]);
  return (
    <>
      {url ? (
        <video
          id="preview"
          ref={(v) => (el.video = v)}
          preload="auto"
          playsInline
          onLoadedMetadata={(e) => {
            const v = e.currentTarget;
            pictures.seekers.full.reset(); // a new source: a seek of the old one will not land
            if (v.videoWidth && !s.media.value.cursorLog) a.setMedia({ srcW: v.videoWidth, srcH: v.videoHeight });
            // Loaded during a scrub: the picture seeks once the scrub ends, not now; loaded
            // again while playing: the play clock puts it where the film is.
            if (!s.scrubbing.value && !s.playing.value) surface.seek(s.playhead.value);
            onReady();
          }}
          onLoadedData={pictures.onFullLoaded}
          onSeeked={pictures.onFullSeeked}
          onPlay={(e) => surface.played(e.currentTarget)}
        />
      ) : null}
      {scrubUrl ? (
        <video
          ref={(v) => (el.scrub = v)}
          class="ed-scrub"
          src={scrubUrl}
          preload="auto"
          muted
          playsInline
          aria-hidden="true"
          onPlay={(e) => surface.played(e.currentTarget)}
          onLoadedMetadata={() => {
            pictures.seekers.scrub.reset();
            onReady();
          }}
          onSeeked={pictures.onScrubSeeked}
        />
      ) : null}
      <canvas ref={(c) => (el.still = c)} class="ed-still" aria-hidden="true" />
    </>
  );
}
