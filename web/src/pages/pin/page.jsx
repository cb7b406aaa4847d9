// pin.html: the stand-alone pinned-image page.
import { start } from './view.jsx';

start(document.getElementById('root'));
