// What the cursor tabs share: which scheme the editor opens.
import { signal } from '@preact/signals';

export const cursorView = signal({ editing: null });
