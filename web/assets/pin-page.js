// The stand-alone pinned-image page.
import { start } from './pin.js';

start(document.getElementById('root'));
