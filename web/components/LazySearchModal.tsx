'use client';

import dynamic from 'next/dynamic';

// Loaded on first use so the dialog stays out of the initial page.
export const LazySearchModal = dynamic(() => import('./SearchModal').then((m) => m.SearchModal), { ssr: false });
